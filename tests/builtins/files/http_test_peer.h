// The Python HTTP server of the request tests (http_test_server.py), started by a test on
// 127.0.0.1 at a port the system picks, and ended by its process id.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Serves the files of folder (over TLS with a certificate and key).
struct HttpPeer {
    pid_t pid = -1;
    int port = 0;
    explicit HttpPeer(const std::string& folder, const std::string& cert = "", const std::string& key = "") {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its server along
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if (cert.empty())
                execlp("python3", "python3", ZARNITH_HTTP_SERVER, folder.c_str(), static_cast<char*>(nullptr));
            else
                execlp("python3", "python3", ZARNITH_HTTP_SERVER, folder.c_str(), cert.c_str(), key.c_str(),
                       static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        if (fscanf(in, "%d", &port) != 1) port = 0;
        fclose(in);
    }
    ~HttpPeer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string Url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }
};


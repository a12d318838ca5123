// A Python 3 server script that a test starts on 127.0.0.1 (the script prints its port first) and
// that ends with the test, and the test CA with a certificate for 127.0.0.1 for its TLS peers.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct PythonPeer {
    pid_t pid = -1;
    int port = 0;  // 0 when the script did not start
    PythonPeer(const char* script, const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its server along
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        if (fscanf(in, "%d", &port) != 1) port = 0;
        fclose(in);
    }
    ~PythonPeer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;
};

// Makes ca.pem (the test CA), srv.pem and srv.key (a certificate for 127.0.0.1 that the CA signed)
// in the folder with the openssl command; false when that failed.
inline bool MakeTestCertificates(const std::string& folder) {
    const std::string make =
        "cd '" + folder + "' && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.txt && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 2>/dev/null && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
        "-extfile ext.txt 2>/dev/null";
    return std::system(make.c_str()) == 0;
}

// The Python HTTP server of the request tests (http_test_server.py), started by a test on
// 127.0.0.1 at a port the system picks, and ended by its process id.
#pragma once

#include <string>
#include <vector>

#include "../../files/python_peer.h"

// Serves the files of folder (over TLS with a certificate and key).
struct HttpPeer : PythonPeer {
    explicit HttpPeer(const std::string& folder, const std::string& cert = "", const std::string& key = "")
        : PythonPeer(ZARNITH_HTTP_SERVER, cert.empty() ? std::vector<std::string>{folder}
                                                       : std::vector<std::string>{folder, cert, key}) {}
    std::string Url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }
};

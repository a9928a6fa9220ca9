// Production or test-server build: the one difference between quillbeam.exe and
// quillbeam-testserver.exe, linked in from flavor_production.cpp or flavor_testserver.cpp.
#pragma once

namespace qb::main {

// True in quillbeam-testserver.exe: the built-in signaling address then comes from QBM_SERVER
// when that is set, so every role can reach a local server.
bool is_test_server_build();

}  // namespace qb::main

// The services the engine lends the modules below it, installed before its entries run.
#pragma once

namespace zq::engine {

// Installs the cLogP model runner the keyword parser hands its requests to. Once per process, thread-safe;
// ZQMech's main, the shared library's load and the run entries call it before any keywords are parsed.
void installEngineServices();

}  // namespace zq::engine

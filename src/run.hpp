// The program: registers its plugins in order, builds the compiled configuration and hands the
// main thread to the event loop.
#pragma once

namespace velmora {

int run(int argc, char** argv);

} // namespace velmora

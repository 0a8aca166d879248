// The demo disc's tool writes its music with the tests' ATRAC3plus frame writer; a frame it
// cannot write ends the tool with that message.
#include <stdexcept>
#include <string>

#include "runtime/media/atrac3plus/frame_writer.h"

namespace kt3test {

void frameWriterFault(const std::string& what) {
    throw std::runtime_error("ATRAC3plus frame: " + what);
}

} // namespace kt3test

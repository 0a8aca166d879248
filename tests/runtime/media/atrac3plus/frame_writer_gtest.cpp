/*
 * Reports frame writer faults as non-fatal GoogleTest failures, so writing goes on.
 */
#include "frame_writer.h"

#include <gtest/gtest.h>

namespace kt3test {

void frameWriterFault(const std::string& what) { ADD_FAILURE() << what; }

} // namespace kt3test

#pragma once
// Message boxes: queues of guest message addresses, oldest first, with their ThreadManForUser
// rows. A send hands the message to the oldest waiting receiver, or queues it. Emulation thread
// only.

#include <deque>

#include "psp_recomp.h"
#include "runtime/kernel/kernel_object.h"

namespace kt2rt::kernel {

class Mbx : public KObject {
public:
    Mbx() { type = static_cast<u32>(ObjectType::Mbx); }

    u32 attr = 0;             // kept, never used
    std::deque<u32> messages; // guest addresses
};

} // namespace kt2rt::kernel

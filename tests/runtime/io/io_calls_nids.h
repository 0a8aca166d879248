/*
 * Gives names to the numbers under which tests look up and call the I/O functions, so that a test
 * goes through the same registered handlers as a game.
 */
#pragma once
// The IoFileMgrForUser NIDs the tests call.

#include "psp_recomp.h"

namespace kt2test {

// The values are lookup keys and must match the registration exactly.
inline constexpr u32 kIoOpen = 0x109F50BC;
inline constexpr u32 kIoClose = 0x810C4BC3;
inline constexpr u32 kIoRead = 0x6A638D83;
inline constexpr u32 kIoWrite = 0x42EC03AC;
inline constexpr u32 kIoLseek = 0x27EB27B8;
inline constexpr u32 kIoLseek32 = 0x68963324;
inline constexpr u32 kIoOpenAsync = 0x89AA9906;
inline constexpr u32 kIoReadAsync = 0xA0B5A7C2;
inline constexpr u32 kIoWriteAsync = 0x0FACAB19;
inline constexpr u32 kIoLseekAsync = 0x71B19E77;
inline constexpr u32 kIoCloseAsync = 0xFF5940B6;
inline constexpr u32 kIoWaitAsync = 0xE23EEC33;
// Differs from the plain wait above in that the thread's pending callbacks run before the result
// is handed over.
inline constexpr u32 kIoWaitAsyncCB = 0x35DBD746;
inline constexpr u32 kIoPollAsync = 0x3251EA56;
inline constexpr u32 kIoChangeAsyncPriority = 0xB293727F;
inline constexpr u32 kIoGetstat = 0xACE946E8;
inline constexpr u32 kIoDopen = 0xB29DDF9C;
inline constexpr u32 kIoDread = 0xE3EB004C;
inline constexpr u32 kIoDclose = 0xEB092469;
inline constexpr u32 kIoRemove = 0xF27A9C51;
inline constexpr u32 kIoMkdir = 0x06A70004;
inline constexpr u32 kIoRmdir = 0x1117C65F;
inline constexpr u32 kIoRename = 0x779103A0;
inline constexpr u32 kIoChdir = 0x55F4717D;
inline constexpr u32 kIoDevctl = 0x54F5FB11;
inline constexpr u32 kIoIoctl = 0x63632449;
inline constexpr u32 kIoChstat = 0xB8A740F4;

} // namespace kt2test

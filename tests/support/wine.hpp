#pragma once
// Whether the Windows test program runs under Wine, whose emulation lacks a few of the system's
// facilities; a test that meets one skips with a reason that begins with "Wine: ".
namespace qb::test {

bool running_under_wine();

}  // namespace qb::test

// What one address may store in the prop cache: gCaps.propData KiB in an hour. The hour of an
// address starts with the first prop data stored for it and is kept by address, not by
// connection, so logging on again does not start it afresh; an IPv6 address counts by its /64
// (NwAddressKey), so a host cannot start afresh from another address of it either. Once data
// would pass the budget, nothing more is asked of that address's users nor taken from them
// until its hour is over.
#pragma once

#include <cstdint>
#include <string_view>

// Whether `bytes` more of prop data may be stored for the address this hour; with bytes 0,
// whether data may be asked for (some budget is left and nothing was refused). A refusal ends
// the hour's storing and is logged, once, on `user`'s line.
bool PmAddressMayStore(std::string_view address, std::uint64_t bytes, std::uint32_t user);

// Counts data stored for the address.
void PmAddressStored(std::string_view address, std::uint64_t bytes);

// Forgets every address (part of a site reset).
void PmResetBudgets();

// The console's number format for floating-point output: fixed notation
// with two decimals once the node runs. Several threads print to the same
// stream, so the format is set before any of them starts; afterwards this
// only reads it (changing a stream's format while another thread prints is
// a data race), and lines that want other precisions format on their own.
#pragma once

#include <iomanip>
#include <ostream>

namespace murn {

inline void KeepFixedTwoDecimals(std::ostream& os) {
  if ((os.flags() & std::ios::floatfield) != std::ios::fixed) os.setf(std::ios::fixed, std::ios::floatfield);
  if (os.precision() != 2) os.precision(2);
}

}  // namespace murn

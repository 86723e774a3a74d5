// Where this build's sources and helper programs are, fixed when it was
// configured. Kept out of compile flags so that every other test source
// compiles alike in any checkout folder, and a compiler cache filled in one
// serves the others.
#pragma once

#include <string>

namespace murn::kit {

std::string SourceDir();
std::string KitSignBinary();
std::string GrindBinary();

}  // namespace murn::kit

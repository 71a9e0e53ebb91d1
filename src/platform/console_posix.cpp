/*
 * Plain standard input serves as the console, with nothing to prepare.
 */
#include <iostream>

#include "platform/console.h"

namespace console {

void prepare() {}

std::istream& input() { return std::cin; }

}  // namespace console

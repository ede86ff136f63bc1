/*
 * Prints lines to standard output, flushing after each, and turns system error numbers into text.
 */
#include "Console.h"

#include <iostream>
#include <system_error>

namespace zirevire {

void printLine(std::string_view line) { std::cout << line << std::endl; }

std::string systemErrorText(int error) { return std::system_category().message(error); }

}  // namespace zirevire

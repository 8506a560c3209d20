#pragma once

#include <cstdint>
#include <string>

//! Uppercase hexadecimal without leading zeros or prefix, separated by single blanks: "90 3C 64".
std::string HexLine(std::int16_t status, std::int16_t data1, std::int16_t data2);

//! A blank before a non-negative number, a minus sign before a negative one: " 0", "-3".
std::string SignPositionDecimal(std::int64_t value);

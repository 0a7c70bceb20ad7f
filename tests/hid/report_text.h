/*
 * Turns HID reports into lines of lowercase hex and names the lines the tests expect, so that
 * recorded traffic is compared as lists of strings. The constants must match the output of hex()
 * to the character, spaces included.
 */
#pragma once

#include "support/eventually.h"

#include "platform/hid_facility.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Reports as readable hex lines, so that a failed comparison shows bytes.
namespace report_text {

inline const std::string PREPARE = "00 06 00 03 00 00 00 00 00";
inline const std::string OFF = "00 09 00 00 00 00 00 00 00";
inline const std::string RED = "00 09 00 01 00 00 00 00 00";
inline const std::string GREEN = "00 09 00 02 00 00 00 00 00";

// Copies the strings above, so it must stay below them to be initialized after them.
inline const std::vector<std::string> START_UP = {PREPARE, OFF, PREPARE, RED,
                                                  PREPARE, OFF, PREPARE};

inline std::string hex(const HidReport& report)
{
    std::string text;
    for (std::uint8_t byte : report) {
        char cell[4];
        // Pads to two digits, so 6 becomes 06; the cell holds those and the terminating null.
        std::snprintf(cell, sizeof cell, "%02x", static_cast<unsigned>(byte));
        text += (text.empty() ? "" : " ") + std::string(cell);
    }
    return text;
}

inline std::vector<std::string> hex(const std::vector<HidReport>& reports)
{
    std::vector<std::string> lines;
    for (const HidReport& r : reports)
        lines.push_back(hex(r));
    return lines;
}

// The first list is taken by value, so the caller's own stays as it was.
inline std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using ::eventually;

}  // namespace report_text

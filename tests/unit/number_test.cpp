// Unit tests for platform_strtod, the one range rule of every number test: the table of
// tests/data/number_texts.txt, which the end-to-end tests and the page's tests read too, and
// the exact comparison under it. These also run on other processors, under qemu, with
// their own C library.
#include "pellux.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The rows of the shared table: text and class.
std::vector<std::pair<std::string, std::string>> number_texts() {
    std::vector<std::pair<std::string, std::string>> rows;
    std::ifstream in(PELLUX_NUMBER_TEXTS);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return rows;
}

TEST(NumberRange, SharedTable) {
    auto rows = number_texts();
    ASSERT_GT(rows.size(), 40u) << "cannot read " << PELLUX_NUMBER_TEXTS;
    for (const auto &[text, cls] : rows) {
        SCOPED_TRACE(text.substr(0, 60) + " (" + cls + ")");
        char *end;
        int out_of_range = -1;
        double d = platform_strtod(text.c_str(), &end, &out_of_range);
        int whole = *end == '\0';
        if (cls == "number") {
            EXPECT_TRUE(whole && !out_of_range && std::isfinite(d));
        } else if (cls == "range") {
            EXPECT_TRUE(whole && out_of_range);
        } else if (cls == "partial") {
            EXPECT_FALSE(whole);
        } else {
            ASSERT_EQ("word", cls);
            EXPECT_TRUE(whole && !out_of_range && !std::isfinite(d));
        }
    }
}

// The exact comparison with q * 2^-1076 on both sides of a value, in both bases: a digit
// more or less, a point moved, leading zeros and exponents that cancel.
TEST(NumberRange, CompareTiny) {
    struct Case {
        const char *text;
        uint64_t q;
        int want;
    };
    // 2^-1074 is 4 * 2^-1076; in decimal it begins 4.940656458412465441765687928682e-324.
    // clang-format off
    const Case cases[] = {
        {"0",                         0, 0},
        {"0.000e5",                   0, 0},
        {"0x0.0p9",                   0, 0},
        {"1e-9999",                   0, 1},
        {"0x1p-1074",                 4, 0},
        {"0x1p-1074",                 3, 1},
        {"0x1p-1074",                 5, -1},
        {"0x2p-1075",                 4, 0},
        {"0x0.8p-1073",               4, 0},
        {"0x.000000000000000000001p-990", 4, 0},  // 2^-84 * 2^-990
        {"0x1.0000000000000000000000001p-1074", 4, 1},
        {"0x7fffffffffffff0p-1080",   (1ull << 55) - 1, 0},   // 59 bits against 55
        {"0x7ffffffffffffffp-1080",   (1ull << 55) - 1, 1},
        {"4.9e-324",                  4, -1},
        {"5e-324",                    4, 1},
        {"1e-400",                    1, -1},
        {"1e300",                     4, 1},
        {"0.00049406564584124654e-320", 4, -1},
        {"49406564584124654e-340",    4, -1},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *p = c.text;
        EXPECT_EQ(c.want, platform_compare_tiny(p, p + strlen(p), c.q));
    }
}

// The smallest subnormal written out in full is exact: equal to 4 * 2^-1076, whether the
// point and exponent move or zeros trail; a digit changed anywhere makes it unequal.
TEST(NumberRange, CompareTinyExactExpansion) {
    char digits[800];
    size_t n = platform_tiny_digits(4, digits);
    std::string all(digits, n);
    while (all.back() == '0')
        all.pop_back();
    ASSERT_EQ("4940656458412465441765687928682213723650598026", all.substr(0, 46));
    std::string sci = all.substr(0, 1) + "." + all.substr(1) + "e-324";
    std::string shifted = "0.000" + all + "000e-320";
    for (const std::string &t : {sci, shifted}) {
        EXPECT_EQ(0, platform_compare_tiny(t.data(), t.data() + t.size(), 4));
    }
    std::string lower = sci;
    lower[lower.size() - 6]--;  // the last digit, 5, made 4
    EXPECT_EQ(-1, platform_compare_tiny(lower.data(), lower.data() + lower.size(), 4));
    std::string longer = sci.substr(0, sci.size() - 5) + "1e-324";
    EXPECT_EQ(1, platform_compare_tiny(longer.data(), longer.data() + longer.size(), 4));
}

}  // namespace

// program_gen.h - random Pellux programs that touch no file and store nothing.
//
// Each line is drawn from the language's edge cases: every command with arguments right
// and wrong, captures, the syntax the parser refuses, imports, blank and comment lines,
// CR LF endings, and now and then a line too long, a NUL byte or enough variables to fill
// the table. File commands come only with arguments that no value can decode, so they fail
// before they touch a file; store never comes. get may name a variable that does not
// exist, and so look in a store that is not there.
#ifndef PELLUX_PROGRAM_GEN_H
#define PELLUX_PROGRAM_GEN_H

#include <random>
#include <string>
#include <vector>

// A program of a few dozen lines at most (a thousand and more when it fills the table).
std::string random_program(std::mt19937_64 &rng);

// The program's lines, each with its line end ("\n", "\r\n", or none for a last line
// without one), and back.
std::vector<std::string> split_lines(const std::string &program);
std::string join_lines(const std::vector<std::string> &lines);

#endif

/*
 * Turns write results into sparse log lines, keeping a failure run's count and first error between
 * calls.
 */
#include <cstring>

#include "platform/whole_write.h"

std::string WriteFailures::note(int error, const char* what, const std::string& file) {
    std::string line;
    if (error != 0) {
        if (lost_++ == 0) {
            error_ = error;
            line = "cannot write ";
            line += what;
            line += " to ";
            line += file;
            line += ": ";
            line += std::strerror(error);
            line += " - later ones are tried again";
        }
        return line;
    }
    if (lost_ == 0) return line;
    // Results 28, 28, 5, 0 give a line for the first 28, two empty ones, then a count of 3 with
    // the text for 28.
    line = std::to_string(lost_);
    line += ' ';
    line += what;
    line += " not written to ";
    line += file;
    line += ": ";
    line += std::strerror(error_);
    lost_ = 0;
    return line;
}

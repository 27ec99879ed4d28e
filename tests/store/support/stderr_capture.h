/*
 * Points descriptor 2 at an unnamed temporary file, so that writes bypassing stdio are caught too,
 * and puts the saved descriptor back at the end.
 */
#pragma once
// Captures what is written to the standard error stream (the diagnostic log) while it lives.

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kavlo::test {

class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() {
        std::fflush(stderr);
        std::string out;
        // Descriptor 2 shares this file's offset; reading through to the end leaves it there, so
        // later output is appended and each call returns everything since construction.
        std::rewind(file_);
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
        return out;
    }

  private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace kavlo::test

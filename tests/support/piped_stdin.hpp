// Standard input replaced by a pipe that holds a given text, for tests of commands that read it.
#pragma once

#include <string>

#include <unistd.h>

namespace tavrel::testing {

// Puts a pipe holding `input` (closed after it) on standard input for as long as it lives.
class PipedStdin {
  public:
    explicit PipedStdin(const std::string& input) {
        m_saved = ::dup(STDIN_FILENO);
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        (void)!::write(fds[1], input.data(), input.size());
        ::close(fds[1]);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
    }
    ~PipedStdin() {
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
    }
    PipedStdin(const PipedStdin&) = delete;
    PipedStdin& operator=(const PipedStdin&) = delete;

  private:
    int m_saved = -1;
};

} // namespace tavrel::testing

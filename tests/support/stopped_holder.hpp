// A process that takes a lock and is then stopped, as a command suspended at its terminal is:
// alive, holding the lock, and never letting go of it.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace tavrel::testing {

class StoppedHolder {
  public:
    // Forks a child that runs `take`, which returns the lock (anything that tests true while held,
    // and lets go when destroyed), and stops itself holding it. After
    // `bound_seconds` it is ended whatever the test does, so that a wait without end fails the
    // test on the lock it was then given rather than hanging it.
    template <class Take> explicit StoppedHolder(Take take, unsigned bound_seconds = 20) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_holder = ::fork();
        if (m_holder == 0) {
            ::close(ready[0]);
            const auto lock = take();
            const char held = lock ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            ::raise(SIGSTOP);
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 0;
        m_holds = m_holder > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
        int status = 0;
        m_holds =
            m_holds && ::waitpid(m_holder, &status, WUNTRACED) == m_holder && WIFSTOPPED(status);
        if (m_holder <= 0)
            return;
        m_watchdog = ::fork();
        if (m_watchdog == 0) {
            ::sleep(bound_seconds);
            ::kill(m_holder, SIGKILL);
            ::_exit(0);
        }
    }
    StoppedHolder(const StoppedHolder&) = delete;
    StoppedHolder& operator=(const StoppedHolder&) = delete;
    ~StoppedHolder() { end(); }

    // Whether the child took the lock and is stopped holding it.
    [[nodiscard]] bool holds() const { return m_holds; }
    [[nodiscard]] pid_t pid() const { return m_holder; }

    // Ends the holder (and its watchdog) now; the lock is let go with it.
    void end() {
        for (pid_t* child : {&m_watchdog, &m_holder}) {
            if (*child > 0) {
                ::kill(*child, SIGKILL);
                ::waitpid(std::exchange(*child, -1), nullptr, 0);
            }
        }
    }

  private:
    pid_t m_holder = -1;
    pid_t m_watchdog = -1;
    bool m_holds = false;
};

} // namespace tavrel::testing

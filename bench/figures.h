#pragma once
// What every benchmark shares: a table of median, 99th percentile and maximum per measure,
// and sessions run in child processes of their own (each X server and SDL in a process of
// its own: SDL does not always come back from SDL_Quit to a second server in the same
// process, seen here as a wait for the window's MapNotify that never ended).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Series of figures, in the order a session produced them.
using Figures = std::vector<std::vector<double>>;

// A table whose first column is `name_width` characters wide, headed by `measure`.
class Table {
public:
    Table(const std::string& measure, int name_width);
    // One row: count, median, p99 and maximum of `values`, or dashes when there are none.
    void row(const std::string& name, std::vector<double> values) const;

private:
    int name_width;
};

// Runs `measure` in a child process and returns the series it sends back through a pipe.
// Throws std::runtime_error, naming `program`, when the session fails, its figures come back
// cut short, or it has not ended within `limit` (it is then killed); the child writes its own
// error to standard error first.
Figures inChildProcess(const char* program, const std::function<Figures()>& measure,
                       std::chrono::seconds limit = std::chrono::minutes(15));

} // namespace bench

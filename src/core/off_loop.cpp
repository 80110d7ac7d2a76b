// The blocking pool run_off_loop sends its work to.
#include "core/off_loop.hpp"

#include <mutex>

#include <boost/asio/thread_pool.hpp>

namespace tavrel::core {
namespace {

std::mutex g_pool_mutex;
std::function<boost::asio::any_io_executor()> g_pool;

} // namespace

void set_blocking_pool(std::function<boost::asio::any_io_executor()> pool) {
    const std::lock_guard lock(g_pool_mutex);
    g_pool = std::move(pool);
}

boost::asio::any_io_executor blocking_pool() {
    {
        const std::lock_guard lock(g_pool_mutex);
        if (g_pool)
            return g_pool();
    }
    // Made on first use and joined at exit: a worker left by a caller that gave up ends within
    // a tenth of a second, as its lock wait does.
    static boost::asio::thread_pool own(2);
    return own.get_executor();
}

} // namespace tavrel::core

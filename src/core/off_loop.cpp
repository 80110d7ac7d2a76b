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
    // Made on first use and never destroyed (only a program without a runtime of its own, a
    // test, comes here). Joined among the exit handlers, its workers would end after the crypto
    // library's own clean-up, which the first work asking for random bytes sets up after this
    // pool, and each worker's state of that library would be left behind as a leak. Its workers
    // are idle by then, or in a lock wait the exit ends.
    static boost::asio::thread_pool* const own = new boost::asio::thread_pool(2);
    return own->get_executor();
}

} // namespace tavrel::core

// Reading a GitHub list whole: every page, the walk bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "core/call_bounds.hpp"
#include "providers/frame/http_frame.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/frame/paging.hpp"

namespace tavrel::providers::github {

// GitHub's largest page.
inline constexpr std::uint32_t k_every_page_size = 100;

// Every page of the list at `url` (a URL without a query), a hundred items a page. The next page
// is asked for by its number on `url`, never by the link the reply names: a link may lead to
// another origin, and the token goes with every request. The number is the one the link names
// (so a link naming a page already read ends the walk), else the page after. The walk is the
// call's: its time and reply total bound it, and a page that fails once anything was read ends it
// with what was read. `kept_before` counts what the call's earlier lists read: a failure of this
// list's first page then ends the reading too.
template <class T>
core::AsyncResult<frame::WalkedList<T>>
read_every_page(const frame::HttpFrame& http, std::string url, std::size_t kept_before = 0) {
    frame::WalkedList<T> out;
    frame::PageWalk walk(co_await core::this_call());
    for (std::uint64_t page = 1;;) {
        if (!walk.next_page(std::to_string(page))) {
            out.stopped = walk.stop();
            co_return out;
        }
        std::string page_url = url + "?per_page=" + std::to_string(k_every_page_size) +
                               "&page=" + std::to_string(page);
        auto response = co_await http.send(http.request("GET", std::move(page_url)));
        if (response)
            walk.count(response->body.size());
        auto items = response
                         ? http.decode<std::vector<T>>(*response)
                         : core::Result<std::vector<T>>(core::fail(std::move(response).error()));
        if (!items) {
            if (!walk.end_at_failure(items.error(), kept_before + out.items.size()))
                co_return core::fail(std::move(items).error());
            out.stopped = walk.stop();
            co_return out;
        }
        // The page's text is read: only its head is asked after, so it is not held beside the
        // pages that follow, nor beside what the caller makes of the items.
        std::string().swap(response->body);
        out.items.insert(out.items.end(), std::make_move_iterator(items->begin()),
                         std::make_move_iterator(items->end()));
        if (!frame::links_to_next_page(*response))
            co_return out;
        const std::optional<std::uint32_t> named = frame::next_link_page_number(*response);
        page = named ? *named : page + 1;
    }
}

} // namespace tavrel::providers::github

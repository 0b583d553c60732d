/*
 * Keeps a list of sockets per user and sends the word "changed" to those a write concerns. One
 * lock guards the map in every method, but delivery happens after it is released. A socket stays
 * listed, and kept alive by the list, until leave() is called with the same user.
 */
#include "http/notices.hpp"

#include <algorithm>

namespace cloud {

void Notices::join(const std::string& user_id, const std::shared_ptr<relay::Peer>& socket) {
    std::lock_guard guard(lock_);
    by_user_[user_id].push_back(socket);
}

void Notices::leave(const std::string& user_id, const relay::Peer& socket) {
    std::lock_guard guard(lock_);
    auto found = by_user_.find(user_id);
    if (found == by_user_.end())
        return;
    // Compares addresses, so a socket that joined twice is removed entirely.
    std::erase_if(found->second, [&](const auto& s) { return s.get() == &socket; });
    if (found->second.empty())
        by_user_.erase(found);
}

void Notices::changed(const std::string& owner) {
    static const auto text = std::make_shared<const std::string>("changed");
    // The copied pointers keep each socket alive once the lock is gone, so a slow deliver() can't
    // hold up join() or leave().
    std::vector<std::shared_ptr<relay::Peer>> told;
    {
        std::lock_guard guard(lock_);
        // An organization's space: everyone hears it and asks for their own changes, which
        // carry only what they may see.
        if (owner.empty() || owner.starts_with("o:")) {
            for (const auto& [user, sockets] : by_user_)
                told.insert(told.end(), sockets.begin(), sockets.end());
        } else if (owner.starts_with("u:")) {
            // "u:42" looks up user "42"; an owner of any other form reaches nobody.
            auto found = by_user_.find(owner.substr(2));
            if (found != by_user_.end())
                told = found->second;
        }
    }
    for (const auto& socket : told)
        socket->deliver(text, false);
}

std::size_t Notices::sockets() const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& [user, sockets] : by_user_)
        n += sockets.size();
    return n;
}

} // namespace cloud

/*
 * Lets a group of threads loose on the vault identity together and collects each one's text or
 * error, indexed by thread.
 */
#include "support/identity_race.h"

#include <atomic>
#include <thread>

#include "vault/vault_identity.h"

namespace tolmare::test {

std::vector<std::string> identities_asked_at_once(int threads) {
    std::vector<std::string> texts(static_cast<std::size_t>(threads));
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            ++ready;
            while (ready < threads) std::this_thread::yield();
            auto id = vault::load_or_create_vault_identity(true);
            texts[static_cast<std::size_t>(i)] = id ? id.value().text() : id.error().full();
        });
    // Each thread writes only its own slot of a vector sized beforehand, so the joins are all the
    // synchronisation the texts need.
    for (auto& t : pool) t.join();
    return texts;
}

}  // namespace tolmare::test

/*
 * Lets one start at a time own a download destination, through a mutex-guarded map whose flag
 * turns true once a transfer has it.
 */
#include "download/transfer_registry.hpp"

namespace qs::download {

std::optional<TransferRegistry::Ticket> TransferRegistry::enter(const std::shared_ptr<TransferRegistry>& registry,
                                                                const std::filesystem::path& destination) {
    // Spellings such as "a/./b" and "a/b" share one entry.
    const std::filesystem::path key = destination.lexically_normal();
    std::unique_lock lock(registry->mutex_);
    for (;;) {
        const auto it = registry->busy_.find(key);
        if (it == registry->busy_.end()) {
            registry->busy_.emplace(key, false);
            return Ticket(registry, key);
        }
        if (it->second) return std::nullopt;
        // A wake may concern another destination, so the loop looks its key up afresh.
        registry->changed_.wait(lock);
    }
}

void TransferRegistry::Ticket::hand_to_transfer() {
    if (!registry_) return;
    {
        std::lock_guard lock(registry_->mutex_);
        registry_->busy_[destination_] = true;
    }
    // Starts waiting for this one join the transfer now, not after it.
    registry_->changed_.notify_all();
}

void TransferRegistry::Ticket::release() {
    // A moved-from ticket, or one already released, holds no registry, so the entry is erased
    // once.
    if (!registry_) return;
    {
        std::lock_guard lock(registry_->mutex_);
        registry_->busy_.erase(destination_);
    }
    registry_->changed_.notify_all();
    registry_.reset();
}

}  // namespace qs::download

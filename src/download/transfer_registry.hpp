#pragma once
// One worker per download destination.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qs::download {

// Which destinations are being worked on. A start that finds its artifact
// in a background transfer joins it; one that finds another start still
// busy with it (copy, cached check) waits until that start has finished or
// handed the destination to a transfer, which it then joins.
class TransferRegistry {
public:
    class Ticket {
    public:
        Ticket(std::shared_ptr<TransferRegistry> registry, std::filesystem::path destination)
            : registry_(std::move(registry)), destination_(std::move(destination)) {}
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket() { release(); }
        void hand_to_transfer();  // later starts join instead of waiting
        void release();           // the destination is free again

    private:
        std::shared_ptr<TransferRegistry> registry_;
        std::filesystem::path destination_;
    };

    // The ticket when this caller owns the destination now; nullopt when it
    // joined a running transfer.
    static std::optional<Ticket> enter(const std::shared_ptr<TransferRegistry>& registry,
                                       const std::filesystem::path& destination);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::filesystem::path, bool> busy_;  // destination -> handed to a transfer
};

}  // namespace qs::download

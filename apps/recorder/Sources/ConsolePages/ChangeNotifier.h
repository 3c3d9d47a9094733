// ChangeNotifier.h: the change notifications of a plain C++ view model. Views observe the model and
// are told which property changed; the model itself knows nothing of Qt. Main thread only.
//
// Changes made inside a batch reach the observers when the outermost batch ends, each property once
// and in the order it first changed, so an observer never sees an operation half done. An observer
// may change the model, start or end observations (its own too) while it is being told: a
// subscription ended during a notification is not called again, even within that notification.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace orvalen::console {

template <typename Property>
class ChangeNotifier {
public:
    using Observer = std::function<void(Property)>;

    // Ends its observation when destroyed. It may outlive the notifier: then it does nothing.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                cancel();
                observers_ = std::move(other.observers_);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { cancel(); }

        void cancel() {
            if (const auto observers = observers_.lock()) {
                observers->erase(id_);
            }
            observers_.reset();
        }

    private:
        friend class ChangeNotifier;
        Subscription(std::weak_ptr<std::map<std::uint64_t, Observer>> observers, std::uint64_t id)
            : observers_(std::move(observers)), id_(id) {}
        std::weak_ptr<std::map<std::uint64_t, Observer>> observers_;
        std::uint64_t id_ = 0;
    };

    // Open while it lives; nested batches flush with the outermost one.
    class Batch {
    public:
        explicit Batch(ChangeNotifier& notifier) : notifier_(notifier) { ++notifier_.batchDepth_; }
        ~Batch() {
            if (--notifier_.batchDepth_ == 0) {
                notifier_.flush();
            }
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ChangeNotifier& notifier_;
    };

    [[nodiscard]] Subscription observe(Observer observer) {
        const std::uint64_t id = ++lastId_;
        observers_->emplace(id, std::move(observer));
        return Subscription(observers_, id);
    }

    // Stores `value` in `field` and records the change; an equal value changes nothing and tells
    // nobody.
    template <typename Value>
    void assign(Value& field, Value value, Property property) {
        if (field == value) {
            return;
        }
        field = std::move(value);
        changed(property);
    }

    void changed(Property property) {
        for (const Property pending : pending_) {
            if (pending == property) {
                return;
            }
        }
        pending_.push_back(property);
        if (batchDepth_ == 0) {
            flush();
        }
    }

private:
    void flush() {
        // Taken first: observers may change the model again, which starts a flush of its own.
        const std::vector<Property> properties = std::exchange(pending_, {});
        for (const Property property : properties) {
            std::vector<std::uint64_t> ids;
            for (const auto& entry : *observers_) {
                ids.push_back(entry.first);
            }
            for (const std::uint64_t id : ids) {
                const auto found = observers_->find(id);
                if (found == observers_->end()) {
                    continue;  // ended by an earlier observer of this change
                }
                // A copy: the observer may end its own subscription while it runs.
                const Observer observer = found->second;
                observer(property);
            }
        }
    }

    std::shared_ptr<std::map<std::uint64_t, Observer>> observers_ =
        std::make_shared<std::map<std::uint64_t, Observer>>();
    std::uint64_t lastId_ = 0;
    int batchDepth_ = 0;
    std::vector<Property> pending_;
};

}  // namespace orvalen::console

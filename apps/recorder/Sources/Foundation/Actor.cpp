#include "Actor.h"

#include <Foundation/Log.h>

#include <string>

namespace orvalen {

Runtime::Runtime(std::size_t threadCount) : work_(asio::make_work_guard(context_)) {
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

Runtime::~Runtime() {
    shutDown();
}

void Runtime::shutDown() {
    stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void Runtime::stop() {
    work_.reset();
    context_.stop();
}

void LogUncaught::operator()(std::exception_ptr error) const {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        log(std::string(component) + " Unexpected error: " + exception.what());
    } catch (...) {
        log(std::string(component) + " Unexpected error");
    }
}

}  // namespace orvalen

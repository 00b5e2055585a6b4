#pragma once
// Jobs as coroutines. A transfer, an auto file or a command-line session is
// written as the steps it takes in order; where it waits for the monitor, the
// line or the user it suspends (co_await) and the event loop runs on. It is
// resumed by the event it waits for: bytes arriving, the port's queue
// draining, a deadline, Stop, an answered message. Nothing waits inside a
// step, so nothing the user does can run in the middle of one.
//
// A Task starts when it is awaited (or when its owner starts it) and hands
// its result to whoever awaited it.
//
// Never await inside the condition of an if, nor in a conditional
// expression: GCC 12 builds such a coroutine wrongly (the awaited task's
// destructor runs on a frame slot never set, and the result is lost). Await
// into a local first and test that.
#ifdef Q_MOC_RUN
// moc 6.4 cannot parse the standard library's concepts, which <coroutine>
// brings in; a Q_OBJECT header that includes this one needs no more than this.
namespace kestrel {
template <typename T> class Task;
}
#else
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace kestrel {

namespace detail {

struct PromiseBase {
    // Resumed when the task ends: the coroutine that awaited it.
    std::coroutine_handle<> continuation;
    // Called when a task nobody awaits ends (a job's outermost task); the
    // frame is suspended by then, so it may be destroyed from here.
    std::function<void()> onEnded;
    std::exception_ptr error;

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            PromiseBase& promise = self.promise();
            if (promise.continuation) return promise.continuation;
            if (promise.onEnded) std::exchange(promise.onEnded, {})();
            return std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };

    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T> struct Promise : PromiseBase {
    std::optional<T> value;
    void return_value(T v) { value = std::move(v); }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <> struct Promise<void> : PromiseBase {
    void return_void() const noexcept {}
    void take() const {
        if (error) std::rethrow_exception(error);
    }
};

} // namespace detail

template <typename T = void> class [[nodiscard]] Task {
public:
    struct promise_type : detail::Promise<T> {
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const { return bool(handle_); }
    bool done() const { return handle_ && handle_.done(); }

    // For the owner of an outermost task: runs it up to its first wait;
    // `ended` is called once it has run to its end (possibly from inside
    // start, for a task that never waits).
    void start(std::function<void()> ended) {
        handle_.promise().onEnded = std::move(ended);
        handle_.resume();
    }
    // The result of a task that has ended.
    T result() { return handle_.promise().take(); }

    // Awaiting a task runs it and gives its result.
    bool await_ready() const noexcept { return !handle_ || handle_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

private:
    explicit Task(Handle handle) : handle_(handle) {}
    void reset() {
        if (handle_) std::exchange(handle_, {}).destroy();
    }

    Handle handle_;
};

// A task whose result nobody needs, as a task without one.
template <typename T> Task<void> ignoreResult(Task<T> task) {
    co_await task;
}

} // namespace kestrel
#endif // Q_MOC_RUN

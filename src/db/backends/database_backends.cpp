#include "db/backends/database_backends.h"

#include "base/app_info.h"
#include "base/retry_on_eintr.h"
#include "base/scoped_descriptor.h"
#include "db/backend_module.h"
#include "db/sqlite/sqlite_connection.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

#include <array>
#include <memory>
#include <mutex>

namespace {

struct Module
{
    const char *file;
    const char *function;
};

constexpr std::array<Module, 2> MODULES{{
    {POSTGRES_MODULE_FILE, POSTGRES_OPEN_FUNCTION},
    {MYSQL_MODULE_FILE, MYSQL_OPEN_FUNCTION},
}};
constexpr int POSTGRES_MODULE = 0;
constexpr int MYSQL_MODULE = 1;

// Loads a back-end module from beside the program; a module that is missing, or whose client
// library is missing, yields no function.
BackendOpenFunction load_backend(const Module &module)
{
    const QString directory = program_directory();
    if (directory.isEmpty())
        return nullptr;
    const QByteArray module_path = QFile::encodeName(directory + u'/' + QLatin1String(module.file));
    // Never unloaded: every connection the module creates runs its code until it is destroyed,
    // and the holder of one may live until the program ends.
    void *handle = dlopen(module_path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    auto *function = reinterpret_cast<BackendOpenFunction>(dlsym(handle, module.function));
    if (!function)
        dlclose(handle);
    return function;
}

// The probe: a child forked during static initialisation (the process has one thread then, so
// the fork is safe) loads each module exactly as the program would and writes one byte per module
// into a pipe, '1' when it loaded with its function. The answer thus describes the modules and
// libraries present when the program started, however late it is read. When no probe can be
// started, the modules are loaded here and now, as a plain start-up would.
class Probe
{
public:
    Probe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            load_in_process();
            return;
        }
        auto read_end = std::make_unique<ScopedDescriptor>(ends[0]);
        const ScopedDescriptor write_end(ends[1]);
        // Forked twice, so the probe is nobody's child here and never lingers as a zombie.
        const pid_t middle = ::fork();
        if (middle == 0) {
            const pid_t prober = ::fork();
            if (prober == 0)
                run_probe(write_end.get());
            ::_exit(prober > 0 ? 0 : 1);
        }
        // A status that cannot be collected (children reaped by an inherited SIGCHLD disposition)
        // stays 0: the probe is then trusted, and its pipe tells whether it answered.
        int status = 0;
        if (middle > 0)
            retry_on_eintr([&] { return ::waitpid(middle, &status, 0); });
        if (middle < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            load_in_process();
            return;
        }
        answer_pipe = std::move(read_end);
    }

    bool available(int module)
    {
        std::call_once(answered, [this] { take_answer(); });
        return answers[module];
    }

    // The module's open function, loaded on first use by the program itself.
    BackendOpenFunction open_function(int module)
    {
        if (!available(module))
            return nullptr;
        std::call_once(loaded[module], [this, module] {
            if (!functions[module])
                functions[module] = load_backend(MODULES[module]);
        });
        return functions[module];
    }

private:
    [[noreturn]] static void run_probe(int write_end)
    {
        char report[MODULES.size()];
        for (std::size_t i = 0; i < MODULES.size(); ++i)
            report[i] = load_backend(MODULES[i]) ? '1' : '0';
        const bool written = ::write(write_end, report, sizeof report) == static_cast<ssize_t>(sizeof report);
        // No exit handlers, no stdio flush: they belong to the program, not to its probe.
        ::_exit(written ? 0 : 1);
    }

    void load_in_process()
    {
        for (std::size_t i = 0; i < MODULES.size(); ++i) {
            functions[i] = load_backend(MODULES[i]);
            answers[i] = functions[i] != nullptr;
        }
        answered_early = true;
    }

    void take_answer()
    {
        if (answered_early)
            return;
        char report[MODULES.size()]{};
        std::size_t got = 0;
        while (got < sizeof report) {
            const ssize_t n
                = retry_on_eintr([&] { return ::read(answer_pipe->get(), report + got, sizeof report - got); });
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        answer_pipe.reset();
        // A probe that died without a whole answer (a module's constructor crashed it) counts
        // every module it did not vouch for as one that does not load.
        for (std::size_t i = 0; i < MODULES.size(); ++i)
            answers[i] = i < got && report[i] == '1';
    }

    std::unique_ptr<ScopedDescriptor> answer_pipe;
    bool answered_early = false;
    std::once_flag answered;
    std::array<bool, MODULES.size()> answers{};
    std::array<std::once_flag, MODULES.size()> loaded;
    std::array<BackendOpenFunction, MODULES.size()> functions{};
};

Probe &probe()
{
    static Probe the_probe;
    return the_probe;
}

// Starts the probe during static initialisation, so the answer is settled before main begins.
[[maybe_unused]] const bool probe_started = (probe(), true);

} // namespace

BackendAvailability::operator bool() const
{
    return probe().available(module);
}

const BackendAvailability MYSQL_AVAILABLE(MYSQL_MODULE);
const BackendAvailability POSTGRES_AVAILABLE(POSTGRES_MODULE);

QString mysql_missing_message()
{
    return QStringLiteral("The MySQL client library (MariaDB Connector/C) is not installed.\n"
                          "Install it with: sudo apt install libmariadb3");
}

QString postgres_missing_message()
{
    return QStringLiteral("The PostgreSQL client library (libpq) is not installed.\n"
                          "Install it with: sudo apt install libpq5");
}

std::unique_ptr<DatabaseConnection> open_sqlite(const QString &file_name)
{
    return std::make_unique<SqliteConnection>(file_name);
}

std::unique_ptr<DatabaseConnection> open_mysql(const ServerParameters &parameters)
{
    const BackendOpenFunction open = probe().open_function(MYSQL_MODULE);
    if (!open)
        throw DatabaseError(mysql_missing_message());
    return std::unique_ptr<DatabaseConnection>(open(parameters));
}

std::unique_ptr<DatabaseConnection> open_postgres(const ServerParameters &parameters)
{
    const BackendOpenFunction open = probe().open_function(POSTGRES_MODULE);
    if (!open)
        throw DatabaseError(postgres_missing_message());
    return std::unique_ptr<DatabaseConnection>(open(parameters));
}

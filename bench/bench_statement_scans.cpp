// The two statement scans on scripts of N INSERT statements, beside the least any reading of
// the text costs: one pass that counts its semicolons, measured in the same run. Each Execute
// scans its text once before sending it, so the scan's share of a long script shows here; on
// PostgreSQL it also asks whether the text fits one extended-protocol query, which a script of
// many statements never does.
//
// BENCH_SCAN_SIZES=10000,100000 picks other script lengths.

#include "db/mysql/mysql_text_scan.h"
#include "db/postgres/postgres_extended_fit.h"
#include "db/postgres/postgres_text_scan.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int ROUNDS = 5;

QList<int> script_sizes()
{
    const QString chosen = qEnvironmentVariable("BENCH_SCAN_SIZES");
    if (chosen.isEmpty())
        return {100000, 1000000};
    QList<int> sizes;
    for (const QString &size : chosen.split(QLatin1Char(',')))
        sizes.append(size.toInt());
    return sizes;
}

QByteArray insert_script(int statements)
{
    QByteArray script;
    for (int i = 0; i < statements; ++i)
        script += "-- row\nINSERT INTO script_table VALUES (" + QByteArray::number(i) + ", 'value "
            + QByteArray::number(i) + "');\n";
    return script;
}

// The median of interleaved rounds, in milliseconds: a shared machine stretches a single run now
// and then.
double median_ms(const std::function<qsizetype()> &run, qsizetype &answer)
{
    std::vector<double> runs;
    for (int round = 0; round < ROUNDS; ++round) {
        QElapsedTimer timer;
        timer.start();
        answer = run();
        runs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

int main()
{
    std::printf("Statement scans of N INSERT statements beside one pass counting the semicolons, medians of %d "
                "runs\n",
                ROUNDS);
    for (const int statements : script_sizes()) {
        const QByteArray script = insert_script(statements);
        qsizetype semicolons = 0;
        qsizetype postgres_count = 0;
        qsizetype mysql_count = 0;
        const double baseline = median_ms([&] { return script.count(';'); }, semicolons);
        const double postgres = median_ms([&] { return PostgresTextScan(script).statement_count(); }, postgres_count);
        const double mysql = median_ms([&] { return qsizetype(scan_mysql_text(script).kinds.size()); }, mysql_count);
        qsizetype fits = 0;
        const double fit = median_ms([&] { return qsizetype(PostgresExtendedFit(script).fits()); }, fits);
        if (fits != 0) {
            std::fprintf(stderr, "a script of %d statements was taken for one extended-protocol query\n", statements);
            return 1;
        }
        if (postgres_count != semicolons || mysql_count != semicolons) {
            std::fprintf(stderr, "the scans counted %lld and %lld statements, the text has %lld\n",
                         static_cast<long long>(postgres_count), static_cast<long long>(mysql_count),
                         static_cast<long long>(semicolons));
            return 1;
        }
        std::printf("  %8d statements (%5.1f MB): semicolon pass %7.1f ms   PostgreSQL scan %7.1f ms = %5.1f x   "
                    "MySQL scan %7.1f ms = %5.1f x   PostgreSQL pipeline fit %7.3f ms = %6.3f x\n",
                    statements, double(script.size()) / 1e6, baseline, postgres, postgres / baseline, mysql,
                    mysql / baseline, fit, fit / baseline);
        std::fflush(stdout);
    }
    return 0;
}

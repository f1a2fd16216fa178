#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <vector>

// A plain reference of PostgresTextScan's statements, written as one state machine over the
// characters, then a split of the whole token list, then the cut to each statement's first
// tokens: slow and obvious, for comparing with the real scan on many texts. Every statement is
// returned; the real scan keeps only the first few and counts the rest.
std::vector<QByteArrayList> reference_postgres_statements(const QByteArray &text, bool standard_conforming_strings);

// Placeholder; the PostgreSQL back-end lands here.

// Placeholder; the MySQL back-end lands here.

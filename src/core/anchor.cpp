// Placeholder until the core records land.

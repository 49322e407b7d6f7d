# tests of the maintenance operations

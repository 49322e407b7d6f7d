# tests of the wrapper's start-up and run

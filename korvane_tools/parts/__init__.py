"""The parts: each measures and judges one thing and returns its result as
the data its JSON holds (run.py: what a part is given)."""

"""What every layer shares: exit statuses, sizes and names, the judge and
its tally, the bounds, the clock, figures over passes, the progress line:
plain data and arithmetic, nothing that starts a program or draws."""

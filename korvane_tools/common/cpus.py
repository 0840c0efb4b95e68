"""CPUs as people and taskset write them."""


def cpu_list(cpus):
    """CPUs as a short list, as taskset takes them: 0-7,9."""
    runs, start = [], None
    cpus = sorted(cpus)
    for i, cpu in enumerate(cpus):
        if start is None:
            start = cpu
        if i + 1 == len(cpus) or cpus[i + 1] != cpu + 1:
            runs.append(f"{start}" if start == cpu else f"{start}-{cpu}")
            start = None
    return ",".join(runs)


def cpus_text(cpus):
    """'1 CPU (3)' or '15 CPUs (0-14)'."""
    return f"{len(cpus)} CPU{'' if len(cpus) == 1 else 's'} ({cpu_list(cpus)})"

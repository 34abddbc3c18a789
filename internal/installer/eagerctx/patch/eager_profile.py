"""Profiles the decode step and groups device time by kind of kernel.

Run by the XPU worker after its warm-up when EAGER_PROFILE=1: a few decode
steps of dummy batches under the PyTorch profiler, then one table of device
time per kind (matrix products, attention, normalisation, activations,
collectives, copies, other) written through the given log function.
"""

import os
import re

import torch

# Kinds of kernels, tried in order; the first pattern that matches names the kind.
_KINDS = [
    ("gemm", re.compile(r"gemm|matmul|\bmm\b|addmm|linear|xmx|onednn|dnnl", re.I)),
    ("attention", re.compile(r"attn|attention|paged|flash|sdpa|rotary|rope", re.I)),
    ("norm", re.compile(r"norm", re.I)),
    ("activation", re.compile(r"silu|gelu|relu|swiglu|act_and_mul|softmax", re.I)),
    ("collective", re.compile(r"ccl|allreduce|all_reduce|allgather|all_gather", re.I)),
    ("copy", re.compile(r"copy|memcpy|memset|fill|cat|index|gather|scatter", re.I)),
]


def _kind(name):
    for kind, pattern in _KINDS:
        if pattern.search(name):
            return kind
    return "other"


def _device_time(event):
    for attr in ("self_device_time_total", "self_xpu_time_total", "device_time_total"):
        value = getattr(event, attr, None)
        if value:
            return value
    return 0


def run(model_runner, log=print, batch=None, steps=None):
    """Profiles `steps` decode steps of `batch` sequences (EAGER_PROFILE_BATCH,
    EAGER_PROFILE_STEPS; 8 and 5 by default) and logs the table."""
    batch = batch or int(os.environ.get("EAGER_PROFILE_BATCH", "8"))
    steps = steps or int(os.environ.get("EAGER_PROFILE_STEPS", "5"))
    from torch.profiler import ProfilerActivity, profile

    try:
        with profile(activities=[ProfilerActivity.CPU, ProfilerActivity.XPU]) as prof:
            for _ in range(steps):
                model_runner._dummy_run(batch)
            torch.xpu.synchronize()
    except Exception as e:  # a diagnostic never stops the server
        log("eager profile failed: %s" % e)
        return {}

    totals = {}
    for event in prof.key_averages():
        t = _device_time(event)
        if t:
            kind = _kind(event.key)
            totals[kind] = totals.get(kind, 0) + t
    whole = sum(totals.values()) or 1
    log("eager profile: %d decode steps of %d sequences, device time by kind" % (steps, batch))
    for kind, t in sorted(totals.items(), key=lambda kv: -kv[1]):
        log("  %-10s %10.1f ms/step  %5.1f%%" % (kind, t / 1000.0 / steps, 100.0 * t / whole))
    return totals

"""vLLM's XPU platform, able to capture graphs of decode-only batches.

The image's own module stays beside this one as xpu_stock.py and everything
here comes from it. With EAGER_GRAPH=1 the platform class is a subclass that,
after the stock configuration has run:
  - switches graph capture on for decode-only batches when no graph mode is
    configured,
  - makes at least two warm-up runs before a capture,
  - takes the capture batch sizes from EAGER_GRAPH_SIZES when none are
    configured, capped at the maximum number of sequences,
  - reports static graph mode as supported.
With EAGER_GRAPH unset or 0 this module is the stock one.
"""

import os

from vllm.platforms import xpu_stock as _stock

# The stock module's names, private ones included, so that every import from
# vllm.platforms.xpu finds what it found before.
globals().update(
    {k: v for k, v in vars(_stock).items() if not (k.startswith("__") and k.endswith("__"))})

_MIN_WARMUPS = 2


def _switch(name):
    return os.environ.get(name, "").strip() == "1"


def _sizes_from_env(limit):
    """EAGER_GRAPH_SIZES ("2,3,...,16") as sorted unique sizes, none above `limit`."""
    sizes = set()
    for part in os.environ.get("EAGER_GRAPH_SIZES", "").split(","):
        part = part.strip()
        if part.isdigit() and int(part) > 0:
            sizes.add(int(part))
    if limit:
        sizes = {s for s in sizes if s <= limit}
    return sorted(sizes)


def _graph_mode_unset(mode):
    return mode is None or getattr(mode, "name", str(mode)) == "NONE"


def _enable_decode_graphs(vllm_config, mode_before, sizes_before):
    from vllm.config import CUDAGraphMode

    comp = vllm_config.compilation_config
    if _graph_mode_unset(mode_before):
        comp.cudagraph_mode = CUDAGraphMode.FULL_DECODE_ONLY
    comp.cudagraph_num_of_warmups = max(_MIN_WARMUPS, comp.cudagraph_num_of_warmups or 0)
    if not sizes_before:
        limit = getattr(vllm_config.scheduler_config, "max_num_seqs", None)
        sizes = _sizes_from_env(limit)
        if sizes:
            comp.cudagraph_capture_sizes = sizes
            # Newer vLLM derives its padding table from the largest size.
            for name in ("max_capture_size", "max_cudagraph_capture_size"):
                if hasattr(comp, name):
                    setattr(comp, name, sizes[-1])
            if hasattr(comp, "init_with_cudagraph_sizes"):
                comp.init_with_cudagraph_sizes(sizes)


if _switch("EAGER_GRAPH"):

    class XPUPlatform(_stock.XPUPlatform):

        @classmethod
        def check_and_update_config(cls, vllm_config):
            comp = vllm_config.compilation_config
            mode_before = getattr(comp, "cudagraph_mode", None)
            sizes_before = list(getattr(comp, "cudagraph_capture_sizes", None) or [])
            super().check_and_update_config(vllm_config)
            _enable_decode_graphs(vllm_config, mode_before, sizes_before)

        @classmethod
        def support_static_graph_mode(cls):
            return True

"""vLLM's XPU worker, with two optional diagnostics after its warm-up.

The image's own module stays beside this one as xpu_worker_stock.py and
everything here comes from it. With EAGER_PROBE=1 the worker runs a
command-graph capture probe after its normal warm-up; with EAGER_PROFILE=1 it
profiles the decode step (eager_profile). With both unset this module is the
stock one.
"""

import os

from vllm.v1.worker import xpu_worker_stock as _stock

globals().update(
    {k: v for k, v in vars(_stock).items() if not (k.startswith("__") and k.endswith("__"))})


def _switch(name):
    return os.environ.get(name, "").strip() == "1"


if _switch("EAGER_PROBE") or _switch("EAGER_PROFILE"):
    from vllm.logger import init_logger

    _log = init_logger(__name__)

    class XPUWorker(_stock.XPUWorker):

        def compile_or_warm_up_model(self):
            result = super().compile_or_warm_up_model()
            if _switch("EAGER_PROBE"):
                import xpu_graph_shims

                xpu_graph_shims.probe(_log.info)
            if _switch("EAGER_PROFILE"):
                import eager_profile

                eager_profile.run(self.model_runner, _log.info)
            return result

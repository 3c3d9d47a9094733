"""The processor time a request spends in each of its phases, which the bridge adds to the request's
statistics (`processor_s`: vision, prompt, generation; the recorder reads none of it, the benchmark
does): the process's processor time (all its threads) at three marks.

  vision      from the start of the request to the end of the input embeddings: the images read and
              prepared, the vision tower, the prompt's token embeddings
  prompt      from there to the first generated token's step: the language model over the prompt
  generation  the rest: one step per generated token, sampling and detokenizing

mlx evaluates lazily, so each mark evaluates what it measures first: the embeddings at the first mark,
and at the second the token that the first generation step reads (the prompt's last step computed
it). Neither changes a result. The marks come from two replacements in the back end's table
(cpu_backend.py): the model's get_input_embeddings and its language model's call.
"""

import contextlib
import time

_clock = None


class PhaseClock:
    def __init__(self):
        self.start = time.process_time()
        self.vision_end = None
        self.prompt_end = None
        self.steps = 0

    def phases(self):
        """Seconds per phase, or None when the marks did not come (a request without the model)."""
        end = time.process_time()
        if self.vision_end is None or self.prompt_end is None:
            return None
        return {
            "vision": round(self.vision_end - self.start, 3),
            "prompt": round(self.prompt_end - self.vision_end, 3),
            "generation": round(end - self.prompt_end, 3),
        }


@contextlib.contextmanager
def measured():
    """Yields the PhaseClock of the request run in the block."""
    global _clock
    _clock = PhaseClock()
    try:
        yield _clock
    finally:
        _clock = None


def marks_vision(original, context):
    import mlx.core as mx

    def get_input_embeddings(self, *arguments, **named):
        result = original(self, *arguments, **named)
        clock = _clock
        if clock is not None and clock.vision_end is None:
            mx.eval(result.inputs_embeds)
            clock.vision_end = time.process_time()
        return result

    return get_input_embeddings


def marks_generation(original, context):
    import mlx.core as mx

    def call(self, inputs, *arguments, **named):
        clock = _clock
        # The first call of one token after the embeddings is the prompt's last step; the second
        # reads the token it produced and is the first of generation. (A chunk of the prompt is
        # called with n_to_process.)
        one_token = inputs is not None and inputs.shape[-1] == 1 and "n_to_process" not in named
        if clock is not None and clock.vision_end is not None and clock.prompt_end is None and one_token:
            clock.steps += 1
            if clock.steps == 2:
                mx.eval(inputs)
                clock.prompt_end = time.process_time()
        return original(self, inputs, *arguments, **named)

    return call

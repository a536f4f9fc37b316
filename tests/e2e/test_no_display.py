"""Start-up without a display: the shell cannot be built, and the process says
so and ends instead of hanging."""


def without_display(test):
    test.with_display = False
    return test


@without_display
def test_no_display(e2e):
    app = e2e.start_app(display=False)
    status = app.wait(30)
    stderr = app.stderr()
    assert status == 101, f"status {status}; stderr: {stderr}"
    assert "Lumvane native runtime could not start" in stderr, stderr
    # Nothing was shown and nothing was asked of the workspace.
    assert e2e.server.get_requests() == []

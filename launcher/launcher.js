const openButton = document.getElementById("open");
const statusLine = document.getElementById("status");
const errorLine = document.getElementById("error");

async function openWorkspace() {
  // The disabled button is the only guard: one hand-over in flight per page.
  if (openButton.disabled) return;
  openButton.disabled = true;
  statusLine.textContent = "Connecting to your workspace…";
  errorLine.hidden = true;
  try {
    const bridge = window.__DESKTOP__;
    if (!bridge || !bridge.core || typeof bridge.core.invoke !== "function") {
      throw new Error("Open Lumvane from the installed application.");
    }
    await bridge.core.invoke("open_workspace");
  } catch (failure) {
    statusLine.textContent = "";
    errorLine.textContent =
      typeof failure === "string"
        ? failure
        : (failure && failure.message) ||
          "Lumvane could not connect. Check your connection and try again.";
    errorLine.hidden = false;
    errorLine.focus();
    openButton.textContent = "Try again";
  } finally {
    openButton.disabled = false;
  }
}

openButton.addEventListener("click", openWorkspace);
openWorkspace();

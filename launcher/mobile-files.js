// Native mobile adaptation only. The main workspace never navigates to a file.
// Placeholder: the file hand-off script lands here. It is embedded and hashed
// like every script of the launcher folder, and no page of the desktop build
// loads it.

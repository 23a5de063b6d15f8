namespace pellory {}

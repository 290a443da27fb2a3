# Paths, folders, files and runtime text helpers: sources are added to vessaryn_platform here.

# Process start-up and control: sources are added to vessaryn_platform here.

-- A game's play request as the web application sends it.
wrk.method = "POST"
wrk.body = '{"id":1,"region":"eu"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer bench-token"

dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "report.lua")

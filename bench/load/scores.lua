-- wrk script: score entries and corrections on the given matches, never a tie.
--   wrk ... -s bench/load/scores.lua http://host:port -- 12,13,14
-- Each thread walks the matches from its own starting point, so that connections enter and
-- correct the same matches concurrently.

local threads = 0

function setup(thread)
  thread:set("index", threads)
  threads = threads + 1
end

local matches = {}
local n = 0

function init(args)
  for id in string.gmatch(args[1] or "", "%d+") do
    matches[#matches + 1] = id
  end
  if #matches == 0 then
    error("no match ids given")
  end
  wrk.method = "PUT"
  wrk.headers["Content-Type"] = "application/json"
  n = (index or 0) * 7
end

function request()
  n = n + 1
  local match = matches[n % #matches + 1]
  local winner, loser = 25, 10 + n % 15
  local s1, s2 = winner, loser
  if math.floor(n / #matches) % 2 == 1 then
    s1, s2 = loser, winner
  end
  local body = string.format('{"score_equipe_1":%d,"score_equipe_2":%d}', s1, s2)
  return wrk.format(nil, "/api/matchs/" .. match .. "/score", nil, body)
end

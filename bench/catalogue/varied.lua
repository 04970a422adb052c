-- wrk script: getvideos requests that vary as real searching does, from a fixed seed: a page
-- of 18 at an offset up to 5,400, one of the five orders, and no search, a prefix of 1 to 5
-- letters or a whole word of the bench vocabulary (the file named by the first argument, one
-- word a line). Each wrk thread draws its own sequence (seed + thread number), so a run sends
-- the same requests whatever the timing.
local seed = 20260101
local words = {}
local counter = 0
local threads = {}

function setup(thread)
   counter = counter + 1
   thread:set("number", counter)
   table.insert(threads, thread)
end

local envelope = '<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope ' ..
   'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" ' ..
   'xmlns:xsd="http://www.w3.org/2001/XMLSchema" ' ..
   'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:ns1="urn:tavilon">' ..
   '<SOAP-ENV:Body><ns1:getvideos><start xsi:type="xsd:long">%d</start>' ..
   '<limit xsi:type="xsd:long">18</limit><search xsi:type="xsd:string">%s</search>' ..
   '<type xsi:type="xsd:long">%d</type></ns1:getvideos></SOAP-ENV:Body></SOAP-ENV:Envelope>'

local headers = {
   ["Content-Type"] = "text/xml; charset=utf-8",
   ["SOAPAction"] = "\"http://127.0.0.1:8180/tavilonserver.php/getvideos\"",
}

function init(args)
   for line in io.lines(args[1]) do
      if line ~= "" then table.insert(words, line) end
   end
   math.randomseed(seed + (number or 0))
end

-- No search in one request of six; otherwise a prefix of 1 to 5 letters or the whole word.
local function search()
   local kind = math.random(0, 5)
   if kind == 0 then return "" end
   local word = words[math.random(#words)]
   if kind == 5 then return word end
   return string.sub(word, 1, kind)
end

function request()
   local body = string.format(envelope, 18 * math.random(0, 300), search(), math.random(0, 4))
   return wrk.format("POST", wrk.path, headers, body)
end

// A pipeline header that its library's public include folder (pipeline/) lets any user include
// by its bare name.
#pragma once

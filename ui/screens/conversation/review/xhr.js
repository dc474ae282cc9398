// The review's own calls to the Zolk. The draft's saves, its loading and the approval go
// through state/review.js, which keeps the draft.

import { api } from '../../../api.js';

/** The review draft the Zolk holds for conversation `cid` (another device's, in a conflict). */
export const haalConcept = (cid) => api.get(`/api/v1/conversations/${cid}/review-draft`);

/** Conversation `cid` as the Zolk has it now (its newest report version). */
export const haalGesprek = (cid) => api.get(`/api/v1/conversations/${cid}`);

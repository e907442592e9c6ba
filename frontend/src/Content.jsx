import { useEffect, useState } from 'react';
import { frameAddress } from './address.js';
import { Data } from './bridge.js';
import loading from './assets/startup-loading.gif';

export function Cover() {
  return (
    <div id="loading">
      <div>
        <img src={loading} alt="" />
      </div>
    </div>
  );
}

// The text of a call's rejection: the window rejects with its error's text
// (Windows: the text itself; Linux: an Error that carries it).
function reason(error) {
  return typeof error === 'string' ? error : String(error?.message ?? error);
}

// The content area: asks the window for its data once, when first shown,
// then frames the web application. The loading cover stays until the
// frame's first load event, whatever the frame loaded (an error page too);
// if Data never answers, there is no frame and the cover stays; if it fails
// (another program holds the service's port), there is no frame and the
// reason is shown.
export default function Content({ answer, onAnswer }) {
  const [loaded, setLoaded] = useState(false);
  const [failure, setFailure] = useState(null);
  useEffect(() => {
    let shown = true;
    Data().then(
      (data) => shown && onAnswer({ data }),
      (error) => {
        console.error('Data failed:', error);
        if (shown) setFailure(reason(error));
      },
    );
    return () => {
      shown = false;
    };
  }, [onAnswer]);
  if (failure !== null) {
    return (
      <div className="content">
        <p id="failure" className="failure">
          {failure}
        </p>
      </div>
    );
  }
  return (
    <div className="content">
      {!loaded && <Cover />}
      {answer && (
        <iframe
          id="app"
          title="app"
          src={frameAddress(answer.data.app, answer.data.service)}
          onLoad={() => setLoaded(true)}
        />
      )}
    </div>
  );
}
